// What "Play" and closing the main window do: each press throws away whatever graph exists and
// builds a fresh one around the ASF reader for the URL then in the box; closing tears it down.
// The steps and their order are the player's contract with the graph component, the video window
// and the reader: results that are not examined here are left unexamined on purpose, so that a
// stream that cannot be opened or has no video simply plays black or silent.
#include "playback/playback.h"

#include <stdexcept>
#include <string>

#include "platform/com/apartment.h"
#include "platform/com/ids.h"
#include "platform/com/text.h"
#include "platform/media/errors.h"

using com::InterfaceCast;
using media::IBaseFilter;
using media::ICaptureGraphBuilder2;
using media::IFileSourceFilter;
using media::IGraphBuilder;
using media::IVideoWindow;

namespace {

constexpr uint32_t kInprocContext = com::CLSCTX_INPROC_SERVER | com::CLSCTX_INPROC_HANDLER;

}  // namespace

namespace playback {

void Playback::Play() {
    StopPlayback();
    FilterGraph1->SetActive(true);

    const com::HRESULT reader_created =
        com::CoCreateInstance(com::CLSID_WMAsfReader, nullptr, kInprocContext, com::IID_IBaseFilter,
                              AsfReader.ReleaseAndGetAddressOf());
    InterfaceCast<IGraphBuilder>(FilterGraph1)->AddFilter(AsfReader.Get(), u"WMASFReader");

    com::CoCreateInstance(com::CLSID_DSoundRender, nullptr, kInprocContext, com::IID_IBaseFilter,
                          AudioRenderer.ReleaseAndGetAddressOf());
    InterfaceCast<IGraphBuilder>(FilterGraph1)->AddFilter(AudioRenderer.Get(), u"Default Audio Render");

    const std::string text = edtURL->Text();
    const std::u16string url = com::Utf8ToUtf16(text);

    // Without a reader every later step would call through an empty reference.
    if (!AsfReader)
        throw std::runtime_error("The ASF reader could not be created: " +
                                 media::MediaErrorMessage(reader_created));

    com::ComPtr<IFileSourceFilter> source;
    if (AsfReader->QueryInterface(com::IID_IFileSourceFilter, source.ReleaseAndGetAddressOf()) == com::S_OK)
        source->Load(url.c_str(), nullptr);

    const auto video_window = InterfaceCast<IVideoWindow>(VideoWindow1);
    const auto video_renderer = InterfaceCast<IBaseFilter>(video_window);

    InterfaceCast<ICaptureGraphBuilder2>(FilterGraph1)
        ->RenderStream(nullptr, &com::MEDIATYPE_Video, AsfReader.Get(), nullptr, video_renderer.Get());
    InterfaceCast<ICaptureGraphBuilder2>(FilterGraph1)
        ->RenderStream(nullptr, &com::MEDIATYPE_Audio, AsfReader.Get(), nullptr,
                       InterfaceCast<IBaseFilter>(AudioRenderer).Get());

    FilterGraph1->Run();
}

void Playback::StopPlayback() {
    FilterGraph1->Stop();
    FilterGraph1->SetActive(false);
    AsfReader = nullptr;
    AudioRenderer = nullptr;
}

}  // namespace playback
