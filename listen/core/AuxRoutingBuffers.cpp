/*
 * Writes the scratch and its rendered flag through borrowed pointers; a null left switches off all
 * audio writes, even when right is set.
 */
#include "AuxRoutingBuffers.h"

#include <algorithm>

void AuxRoutingBuffers::clear (int n) const noexcept
{
    if (left != nullptr && n > 0)
    {
        std::fill (left, left + n, 0.0f);
        if (right != nullptr)
            std::fill (right, right + n, 0.0f);
    }
    if (talkbackRendered != nullptr)
        *talkbackRendered = false;
}

void AuxRoutingBuffers::write (int i, float l, float r) const noexcept
{
    // Index i is not range-checked, so it must stay inside the host block.
    if (left == nullptr)
        return;
    left[i] = l;
    if (right != nullptr)
        right[i] = r;
}

void AuxRoutingBuffers::setRendered (bool rendered) const noexcept
{
    if (talkbackRendered != nullptr)
        *talkbackRendered = rendered;
}
