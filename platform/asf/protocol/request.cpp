#include "platform/asf/protocol/request.h"

#include <cstdio>

namespace asf::protocol {
namespace {

constexpr uint16_t kNoSource = 0xFFFF;
constexpr int kThinAll = 0;
constexpr int kThinOff = 2;

std::string Hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

Request Begin(const Location& location) {
    Request request;
    request.target = location.target;
    request.host = HostHeader(location);
    request.headers = {"Accept: */*", std::string("User-Agent: ") + kUserAgent};
    return request;
}

std::string TimeTokens(uint64_t stream_time_ms, uint64_t offset, uint32_t context) {
    return "Pragma: no-cache,rate=1.000000,stream-time=" + std::to_string(stream_time_ms) +
           ",stream-offset=" + std::to_string(offset >> 32) + ":" + std::to_string(offset & 0xFFFFFFFFu) +
           ",request-context=" + std::to_string(context) + ",max-duration=0";
}

void AddStreamSwitch(Request& request, const std::vector<StreamSwitch>& streams);

}  // namespace

Session MakeSession(const std::array<uint8_t, 16>& r) {
    char text[40];
    std::snprintf(text, sizeof text, "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13],
                  r[14], r[15]);
    return Session{text, 0};
}

Request BuildDescribeRequest(const Location& location, Session& session) {
    Request request = Begin(location);
    request.headers.push_back(TimeTokens(0, 0, ++session.request_context));
    request.headers.push_back("Pragma: xClientGUID=" + session.client_guid);
    request.headers.push_back("Connection: Close");
    return request;
}

Request BuildPlayRequest(const Location& location, Session& session, const std::vector<StreamSwitch>& streams,
                         const PlayStart& start) {
    Request request = Begin(location);
    ++session.request_context;
    if (start.live) {
        request.headers.push_back("Pragma: no-cache,rate=1.000000,request-context=" +
                                  std::to_string(session.request_context));
    } else {
        request.headers.push_back(
            TimeTokens(start.stream_time_ms, start.byte_offset, session.request_context));
    }
    request.headers.push_back("Pragma: xPlayStrm=1");
    request.headers.push_back("Pragma: xClientGUID=" + session.client_guid);
    if (!streams.empty()) AddStreamSwitch(request, streams);
    request.headers.push_back("Connection: Close");
    return request;
}

namespace {

void AddStreamSwitch(Request& request, const std::vector<StreamSwitch>& streams) {
    request.headers.push_back("Pragma: stream-switch-count=" + std::to_string(streams.size()));
    std::string entries;
    for (const StreamSwitch& s : streams) {
        if (!entries.empty()) entries += ' ';
        entries += Hex4(kNoSource) + ":" + Hex4(s.number) + ":" + std::to_string(s.on ? kThinAll : kThinOff);
    }
    request.headers.push_back("Pragma: stream-switch-entry=" + entries);
}

}  // namespace

std::string FormatRequest(const Request& request) {
    std::string text = "GET " + request.target + " HTTP/1.0\r\n";
    text.append("Host: ").append(request.host).append("\r\n");
    for (const std::string& header : request.headers) text += header + "\r\n";
    return text + "\r\n";
}

}  // namespace asf::protocol
