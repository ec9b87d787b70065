#include "EqTestUtil.h"
