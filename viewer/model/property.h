// An optional value: unset until assigned, neither written nor compared while unset.
#pragma once

#include "platform/ui/types.h"

template <typename T>
class TProperty {
 public:
  TProperty() = default;
  explicit TProperty(const T& value) : m_value(value), m_unset(false) {}

  bool IsSet() const { return !m_unset; }
  const T& Get() const { return m_value; }
  void Set(const T& value) {
    m_value = value;
    m_unset = false;
  }
  // Keeps the stale value; only the flag changes.
  void Unset() { m_unset = true; }

  // Equal when both are unset, or both are set with equal values.
  friend bool operator==(const TProperty& a, const TProperty& b) {
    if (a.m_unset || b.m_unset) return a.m_unset == b.m_unset;
    return a.m_value == b.m_value;
  }

 private:
  T m_value{};
  bool m_unset = true;
};

using TBoolProperty = TProperty<bool>;
using TIntProperty = TProperty<int>;
using TSizeProperty = TProperty<plat::ui::Size>;
