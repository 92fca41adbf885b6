// Class, interface and media-type ids of the media framework, with their published values. The
// interfaces themselves are declared by the media layer; the ids live here so that every layer and
// the program share one copy.
#pragma once

#include "platform/com/guid.h"

namespace com {

inline constexpr CLSID CLSID_WMAsfReader = MakeGuid("{187463A0-5BB7-11D3-ACBE-0080C75E246E}");
inline constexpr CLSID CLSID_DSoundRender = MakeGuid("{79376820-07D0-11CF-A24D-0020AFD79767}");
inline constexpr CLSID CLSID_CaptureGraphBuilder2 = MakeGuid("{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}");
inline constexpr CLSID CLSID_FilterGraph = MakeGuid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_VideoRenderer = MakeGuid("{70E102B0-5556-11CE-97C0-00AA0055595A}");

inline constexpr IID IID_IBaseFilter = MakeGuid("{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IGraphBuilder = MakeGuid("{56A868A9-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IFileSourceFilter = MakeGuid("{56A868A6-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IVideoWindow = MakeGuid("{56A868B4-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_ICaptureGraphBuilder2 = MakeGuid("{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}");

inline constexpr GUID MEDIATYPE_Video = MakeGuid("{73646976-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIATYPE_Audio = MakeGuid("{73647561-0000-0010-8000-00AA00389B71}");

// Subtype from a four-character code or a wave format tag, by the usual rule
// {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID SubtypeFromFourcc(uint32_t code) {
    GUID g = MakeGuid("{00000000-0000-0010-8000-00AA00389B71}");
    g.Data1 = code;
    return g;
}

}  // namespace com
