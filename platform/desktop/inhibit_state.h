// Whether the desktop's screen saver is held off, over calls that answer later: an Inhibit's
// cookie comes back after it was asked for, and playback may stop before it does. Pure; the owner
// makes the calls each step names. One thread at a time.
#pragma once

#include <cstdint>
#include <optional>

namespace desktop {

class InhibitState {
public:
    // The calls to make now: an Inhibit, and an UnInhibit of the cookie given.
    struct Step {
        bool inhibit = false;
        std::optional<uint32_t> uninhibit;
    };

    // Whether the screen is to stay on from now. Asks for one Inhibit while none is held or on
    // its way, and gives a held cookie back at once when it is no longer wanted.
    Step Want(bool on);
    // The answer to the Inhibit asked for: its cookie, or none when the call failed (no service:
    // the next Want asks again). A cookie that is no longer wanted is given back.
    Step Replied(std::optional<uint32_t> cookie);

    bool Held() const { return cookie_.has_value(); }

private:
    bool wanted_ = false;
    bool asking_ = false;
    std::optional<uint32_t> cookie_;
};

}  // namespace desktop
