#pragma once
// A value or the error that kept it from being made.
#include <utility>
#include <variant>

namespace discovery {

template <class T, class E>
class Result {
public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_value(std::in_place_index<1>, error) {}

    bool Ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return Ok(); }

    // Only when Ok().
    const T& Value() const& { return std::get<0>(m_value); }
    T& Value() & { return std::get<0>(m_value); }
    T&& Value() && { return std::get<0>(std::move(m_value)); }
    const T& operator*() const& { return Value(); }
    const T* operator->() const { return &Value(); }

    // Only when not Ok().
    E Error() const { return std::get<1>(m_value); }

private:
    std::variant<T, E> m_value;
};

}  // namespace discovery
