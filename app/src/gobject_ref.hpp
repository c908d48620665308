#pragma once

// A counted reference to a GObject that may be copied into callbacks: each copy holds
// one reference, released when the copy goes away.

#include <glib-object.h>

#include <utility>

namespace quom::shell {

template <class T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static GRef adopt(T* object) {
        GRef ref;
        ref.object_ = object;
        return ref;
    }
    // Adds a reference of its own.
    static GRef retain(T* object) {
        if (object != nullptr) g_object_ref(object);
        return adopt(object);
    }

    GRef(const GRef& other) : object_(other.object_) {
        if (object_ != nullptr) g_object_ref(object_);
    }
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GRef() {
        if (object_ != nullptr) g_object_unref(object_);
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

}  // namespace quom::shell
