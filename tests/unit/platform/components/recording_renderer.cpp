#include "tests/unit/platform/components/recording_renderer.h"

#include "platform/com/ids.h"
#include "platform/media/gst/filter_base.h"

namespace components::testing {
namespace {

class RecordingRenderer final : public media::gst::FilterBase, public media::IVideoWindow {
public:
    explicit RecordingRenderer(RendererLog* log)
        : FilterBase(com::CLSID_VideoRenderer, gst_bin_new(nullptr)), log_(log) {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        gst_bin_add(GST_BIN(Bin()), sink);
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        AddPin(u"In", media::PINDIR_INPUT, {{com::MEDIATYPE_Video, {}, {}, {}, "video/x-raw"}}, pad);
        gst_object_unref(pad);
    }

    com::HRESULT QueryInterface(const com::GUID& iid, void** out) override {
        return FilterBase::QueryInterface(iid, out);
    }
    uint32_t AddRef() override { return FilterBase::AddRef(); }
    uint32_t Release() override { return FilterBase::Release(); }

    com::HRESULT put_Owner(media::OAHWND owner) override { return Log("put_Owner", std::to_string(owner)); }
    com::HRESULT put_WindowStyle(int32_t style) override { return Log("put_WindowStyle", Hex(style)); }
    com::HRESULT put_WindowStyleEx(int32_t style) override { return Log("put_WindowStyleEx", Hex(style)); }
    com::HRESULT SetWindowPosition(int32_t l, int32_t t, int32_t w, int32_t h) override {
        return Log("SetWindowPosition", std::to_string(l) + "," + std::to_string(t) + "," +
                                            std::to_string(w) + "," + std::to_string(h));
    }
    com::HRESULT GetWindowPosition(int32_t*, int32_t*, int32_t*, int32_t*) override { return com::E_NOTIMPL; }
    com::HRESULT put_Caption(const char16_t* caption) override {
        return Log("put_Caption", com::Utf16ToUtf8(caption ? caption : u""));
    }
    com::HRESULT put_MessageDrain(media::OAHWND drain) override {
        return Log("put_MessageDrain", std::to_string(drain));
    }
    com::HRESULT put_Visible(bool visible) override { return Log("put_Visible", visible ? "true" : "false"); }

private:
    static std::string Hex(int32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(v));
        return text;
    }
    com::HRESULT Log(const std::string& method, const std::string& args) {
        log_->calls.push_back(method + "(" + args + ")");
        return method == log_->fail_call ? log_->fail_with : com::S_OK;
    }
    void* QueryExtra(const com::GUID& iid) override {
        if (iid == media::IVideoWindow::IID) return static_cast<media::IVideoWindow*>(this);
        return FilterBase::QueryExtra(iid);
    }

    RendererLog* log_;
};

}  // namespace

com::ComPtr<media::IBaseFilter> MakeRecordingRenderer(RendererLog* log) {
    return com::MakeObject<RecordingRenderer>(log);
}

}  // namespace components::testing
