#include "platform/env.h"

#include <atomic>

#include "platform/text.h"

namespace bv {
namespace {
std::atomic<Env*> g_current{nullptr};
// Only a line and the warning that follows it on the same thread are ever
// compared, so each thread keeps its own.
thread_local std::string t_last_notified;
}  // namespace

Env& CurrentEnv() {
  Env* env = g_current.load(std::memory_order_acquire);
  return env ? *env : DefaultEnv();
}

ScopedEnv::ScopedEnv(Env& env)
    : previous_(g_current.exchange(&env, std::memory_order_acq_rel)) {}

ScopedEnv::~ScopedEnv() { g_current.store(previous_, std::memory_order_release); }

std::string ProgramFolder() { return ExtractFolder(CurrentEnv().ProgramPath()); }

void RememberNotified(const std::string& text) { t_last_notified = text; }

bool RepeatsLastNotified(const std::string& text) {
  return !t_last_notified.empty() && t_last_notified == text;
}

}  // namespace bv
