#include "platform/env.h"

#include <atomic>

#include "platform/text.h"

namespace bv {
namespace {
std::atomic<Env*> g_current{nullptr};
}

Env& CurrentEnv() {
  Env* env = g_current.load(std::memory_order_acquire);
  return env ? *env : DefaultEnv();
}

ScopedEnv::ScopedEnv(Env& env)
    : previous_(g_current.exchange(&env, std::memory_order_acq_rel)) {}

ScopedEnv::~ScopedEnv() { g_current.store(previous_, std::memory_order_release); }

std::string ProgramFolder() { return ExtractFolder(CurrentEnv().ProgramPath()); }

}  // namespace bv
