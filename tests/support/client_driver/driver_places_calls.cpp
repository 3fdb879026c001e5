// The core's answers to the places model, shown as they pass: the model
// reports each of them to its observer (g_pl_observer) before it acts, and
// the driver records it like the core's other calls up, so that each prints
// "call <name> <key arguments>". Installed when the driver starts.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "addressbook/pl_model.h"
#include "tests/support/core/core_fake_record.h"

namespace {

void observe(const char* call, std::initializer_list<int64_t> args)
{
    std::string line = call;
    for (int64_t a : args) line += " " + std::to_string(a);
    core_fake::calls.push_back(line);
    if (core_fake::on_call) core_fake::on_call(line);
}

const bool g_installed = (g_pl_observer = observe, true);

}  // namespace
