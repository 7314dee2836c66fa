// Ties the stand-in host to GoogleTest: what the host finds wrong fails the running test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "standinhost.h"

namespace standin_host {

inline void ReportToTest(StandinHost& host) {
  host.SetFailureSink([](const std::string& message) { ADD_FAILURE() << "standin host: " << message; });
}

}  // namespace standin_host
