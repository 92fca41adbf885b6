/*
 * Puts a factory rather than an instance into the registry, so each creation by class id calls
 * CreateAsfReader again.
 */
#include "platform/asf/register.h"

#include "platform/asf/errors.h"
#include "platform/asf/reader/asf_reader.h"
#include "platform/com/ids.h"

namespace asf {

void RegisterClasses(com::ClassRegistry& registry) {
    RegisterErrorTexts();
    registry.Register(com::CLSID_WMAsfReader, "WM ASF Reader", [] { return reader::CreateAsfReader(); });
}

media::PreloadList Plugins() {
    return {{"appsrc", "asfdemux"}, {"video/x-wmv", "audio/x-wma"}};
}

}  // namespace asf
