// A small HTTP GET for tests that ask a server of their own on 127.0.0.1 for a document (a log,
// a file to play locally), so that test support needs no part of the product's network code.
#pragma once

#include <optional>
#include <string>

#include "tests/support/wait.h"

namespace test_support {

// GETs `url`, which must be "http://127.0.0.1:<port><path>", as HTTP/1.0 and reads the answer to
// its end. The body of a 200 answer; nothing for any other status, a refused or broken
// connection, a URL of another form, or when `deadline` passes first. Any thread.
std::optional<std::string> HttpGet(const std::string& url, const Deadline& deadline);

}  // namespace test_support
