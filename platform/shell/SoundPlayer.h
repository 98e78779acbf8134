#pragma once
// The client's alert sounds (WAVE resources built into the program), played through
// libcanberra on a worker thread so that no sound server can hold up the caller.
#include <functional>
#include <memory>

#include "com/WinTypes.h"

namespace Shell {

class SoundPlayer {
public:
    static constexpr UINT kNewMessageSound = 162;
    static constexpr UINT kNewCaseSound = 163;

    /// Told on the main thread how a Play ended: 0 when the sound was handed to the sound
    /// system, else a negative libcanberra error (no server, unknown sound, event sounds off).
    using Done = std::function<void(int result)>;

    SoundPlayer();
    /// Waits a short, bounded time for the worker; a worker stuck in the sound system is left
    /// to finish on its own.
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    /// Queues the sound with that resource id and returns at once. A failure to play is only
    /// logged. `done` (optional) is not called once the player is gone.
    void Play(UINT resourceId, Done done = {});

    class Impl;

private:
    std::shared_ptr<Impl> m_impl;  // shared with the worker thread
    std::shared_ptr<int> m_alive;   // reports to `done` only while this exists
};

}  // namespace Shell
