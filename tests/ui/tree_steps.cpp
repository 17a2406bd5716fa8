#include "tree_steps.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

thread_local uint64_t t_steps = 0;

using Step = std::_Rb_tree_node_base* (*)(std::_Rb_tree_node_base*);
using ConstStep = const std::_Rb_tree_node_base* (*)(const std::_Rb_tree_node_base*);

// The library's own step, found behind this program's stand-in.
template <typename F>
F Next(const char* symbol) {
  void* found = dlsym(RTLD_NEXT, symbol);
  if (!found) {
    std::fprintf(stderr, "tree_steps: %s not found: %s\n", symbol, dlerror());
    std::abort();
  }
  return reinterpret_cast<F>(found);
}

}  // namespace

namespace uitest {

uint64_t TreeSteps() { return t_steps; }

}  // namespace uitest

// The shared libraries under test bind to these, as the program comes first
// in the dynamic linker's search order.
namespace std {

_Rb_tree_node_base* _Rb_tree_increment(_Rb_tree_node_base* x) throw() {
  static const Step next = Next<Step>("_ZSt18_Rb_tree_incrementPSt18_Rb_tree_node_base");
  ++t_steps;
  return next(x);
}

const _Rb_tree_node_base* _Rb_tree_increment(const _Rb_tree_node_base* x) throw() {
  static const ConstStep next = Next<ConstStep>("_ZSt18_Rb_tree_incrementPKSt18_Rb_tree_node_base");
  ++t_steps;
  return next(x);
}

_Rb_tree_node_base* _Rb_tree_decrement(_Rb_tree_node_base* x) throw() {
  static const Step next = Next<Step>("_ZSt18_Rb_tree_decrementPSt18_Rb_tree_node_base");
  ++t_steps;
  return next(x);
}

const _Rb_tree_node_base* _Rb_tree_decrement(const _Rb_tree_node_base* x) throw() {
  static const ConstStep next = Next<ConstStep>("_ZSt18_Rb_tree_decrementPKSt18_Rb_tree_node_base");
  ++t_steps;
  return next(x);
}

}  // namespace std
