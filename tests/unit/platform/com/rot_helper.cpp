// A second process for the running-object-table tests: registers a graph-like object under its
// own item text, prints the item, then leaves either like a crash ("vanish", no clean-up at all)
// or by a normal exit ("exit").
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/com/apartment.h"
#include "platform/com/rot.h"

namespace {

class Graph : public com::ComObject<com::IRunningObjectDescription> {
public:
    com::HRESULT Describe(std::string* json) override {
        *json = R"({"state":"stopped","filters":[]})";
        return com::S_OK;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "vanish") != 0 && std::strcmp(argv[1], "exit") != 0))
        return 2;
    com::CoInitialize(nullptr);
    auto graph = com::MakeObject<Graph>();
    std::string item = com::GraphItemText(graph.Get(), static_cast<uint32_t>(getpid()));
    com::ComPtr<com::IMoniker> moniker;
    com::IRunningObjectTable* table = nullptr;
    uint32_t cookie = 0;
    if (com::CreateItemMoniker("!", item, moniker.Put()) != com::S_OK ||
        com::GetRunningObjectTable(0, &table) != com::S_OK ||
        table->Register(0, graph.Get(), moniker.Get(), &cookie) != com::S_OK)
        return 1;
    std::printf("%s\n", item.c_str());
    std::fflush(stdout);
    if (std::strcmp(argv[1], "vanish") == 0) _exit(0);
    return 0;
}
