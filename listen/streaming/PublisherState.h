// What a publisher announces about its settings, and a listener's remote-control request.
// Plain values, copied between threads under the session's locks.
#pragma once

#include <string>

struct PublisherStateSnapshot
{
    int quality = 0;
    int monitorMode = 0;
    float streamGain = 0.0f;
    int targetBuffer = 140;
    bool localMute = false, bypass = false, localTalkback = true, talkbackDim = false;
    float talkbackGain = -12.0f;
    bool allowRemoteControl = false, allowTalkback = true, allowDawVideo = false, allowCameraVideo = false;
    bool e2ee = false, watermark = false;
    int maxListeners = 0;

    bool operator== (const PublisherStateSnapshot& o) const;
};

struct RemoteControlCommand
{
    std::string param;
    float value = 0.0f;
};
