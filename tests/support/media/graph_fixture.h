// A fixture with the media classes registered in a private registry, an apartment, and helpers
// that read a graph's shape back through its public interfaces.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/media/errors.h"
#include "platform/media/interfaces.h"
#include "platform/media/register.h"
#include "tests/support/media/test_filters.h"

namespace media::testing {

class GraphFixture : public ::testing::Test {
protected:
    void SetUp() override {
        com::CoInitialize(nullptr);
        RegisterClasses(registry_);
        live_before_ = com::LiveObjects();
        graph_ = Create<IGraphBuilder>(com::CLSID_FilterGraph);
        builder_ = Create<ICaptureGraphBuilder2>(com::CLSID_CaptureGraphBuilder2);
        ASSERT_TRUE(graph_ && builder_);
        ASSERT_EQ(builder_->SetFiltergraph(graph_.Get()), com::S_OK);
    }

    void TearDown() override {
        builder_ = nullptr;
        graph_ = nullptr;
        com::CoUninitialize();
    }

    template <class I>
    ComPtr<I> Create(const com::CLSID& clsid) {
        ComPtr<I> out;
        com::CoCreateInstance(clsid, nullptr, 3, I::IID, out.ReleaseAndGetAddressOf());
        return out;
    }

    ComPtr<IBaseFilter> Add(ComPtr<IBaseFilter> filter, const char16_t* name) {
        EXPECT_TRUE(com::SUCCEEDED(graph_->AddFilter(filter.Get(), name)));
        return filter;
    }

    std::vector<std::u16string> FilterNames() {
        std::vector<ComPtr<IBaseFilter>> filters;
        graph_->EnumFilters(&filters);
        std::vector<std::u16string> names;
        for (auto& f : filters) {
            std::u16string name;
            f->QueryFilterInfo(&name, nullptr);
            names.push_back(name);
        }
        return names;
    }

    static ComPtr<IPin> PinOf(IBaseFilter* filter, const char16_t* id) {
        ComPtr<IPin> pin;
        filter->FindPin(id, reinterpret_cast<IPin**>(pin.ReleaseAndGetAddressOf()));
        return pin;
    }

    // "filter.pin" of what `pin` is connected to, or "" when unconnected.
    static std::string PeerOf(IPin* pin) {
        ComPtr<IPin> peer;
        if (pin->ConnectedTo(reinterpret_cast<IPin**>(peer.ReleaseAndGetAddressOf())) != com::S_OK) return "";
        ComPtr<IBaseFilter> filter;
        peer->QueryFilter(reinterpret_cast<IBaseFilter**>(filter.ReleaseAndGetAddressOf()));
        std::u16string name, id;
        filter->QueryFilterInfo(&name, nullptr);
        peer->QueryId(&id);
        return std::string(name.begin(), name.end()) + "." + std::string(id.begin(), id.end());
    }

    com::ClassRegistry registry_;
    com::ScopedClassRegistry scoped_{registry_};
    int64_t live_before_ = 0;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<ICaptureGraphBuilder2> builder_;
};

// The graph with its control and events at hand, stopped after every test: a test that fails
// half-way leaves no graph playing into the next.
class RunnableGraphFixture : public GraphFixture {
protected:
    void SetUp() override {
        GraphFixture::SetUp();
        control_ = com::InterfaceCast<IMediaControl>(graph_);
        events_ = com::InterfaceCast<IMediaEventEx>(graph_);
    }

    void TearDown() override {
        if (control_) control_->Stop();
        control_ = nullptr;
        events_ = nullptr;
        GraphFixture::TearDown();
    }

    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
};

}  // namespace media::testing
