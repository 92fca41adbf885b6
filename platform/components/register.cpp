/*
 * Registers one factory for each class name; the graph component is built without its owner, while
 * the video window needs it for its base class.
 */
#include "platform/components/register.h"

#include "platform/components/graph_component.h"
#include "platform/components/video_window.h"

namespace components {

void RegisterComponentClasses(forms::FormClasses& classes) {
    classes.Register("TFilterGraph", [](forms::TComponent&) { return std::make_unique<TFilterGraph>(); });
    classes.Register("TVideoWindow",
                     [](forms::TComponent& owner) { return std::make_unique<TVideoWindow>(owner); });
}

}  // namespace components
