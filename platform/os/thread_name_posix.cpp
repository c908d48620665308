#include "quom/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace quom {

void set_current_thread_name(std::string_view name) {
    // Linux keeps at most 15 bytes of a thread's name.
    constexpr size_t kMaxNameBytes = 15;
    const std::string shortened(name.substr(0, kMaxNameBytes));
    pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace quom
