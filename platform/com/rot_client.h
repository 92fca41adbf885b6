// The outside view of the running-object table: lists the current user's published entries and
// asks one for its description. Used by zavuveraz-graphs and by tests; never by the table itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace com {

struct RunningObjectList {
    std::vector<std::string> items;  // item texts, sorted
    std::string error;               // why the directory was refused; empty when it was usable
};

// Item texts of the entries that are alive. Entries left by processes that ended without
// revoking are removed on the way and never listed. A missing directory is an empty list. Any
// thread; each entry costs one non-blocking connection attempt.
RunningObjectList ListRunningObjects();

struct RunningObjectDescription {
    enum class Status { kDescribed, kUndescribed, kError };
    Status status = Status::kError;
    std::string json;   // kDescribed: the description
    std::string error;  // kError: a sentence for people
};

// Asks the entry `item` for its description, waiting at most `timeout_ms` in all. A missing
// entry, a refused directory, a dead or silent owner and a malformed reply are kError.
RunningObjectDescription DescribeRunningObject(std::string_view item, int timeout_ms = 5000);

}  // namespace com
