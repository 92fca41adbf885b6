/*
 * Works out from the latest wish, a pending request and a held cookie which call is due; a request
 * and a cookie do not exist side by side.
 */
#include "platform/desktop/inhibit_state.h"

#include <utility>

namespace desktop {

InhibitState::Step InhibitState::Want(bool on) {
    wanted_ = on;
    Step step;
    // Want(true), Want(false), Want(true) before the answer asks only once; Replied then finds the
    // wish true and keeps the cookie.
    if (on && !asking_ && !cookie_) {
        asking_ = true;
        step.inhibit = true;
    } else if (!on && cookie_) {
        step.uninhibit = std::exchange(cookie_, std::nullopt);
    }
    return step;
}

InhibitState::Step InhibitState::Replied(std::optional<uint32_t> cookie) {
    asking_ = false;
    Step step;
    if (!cookie) return step;
    if (wanted_)
        cookie_ = cookie;
    else
        step.uninhibit = cookie;
    return step;
}

}  // namespace desktop
