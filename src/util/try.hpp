// Early return on an error value of std::expected.
//   VELMOR_TRY(name, expr);   evaluates expr; on error returns it, else binds the value to `name`.
//   VELMOR_TRY_VOID(expr);    evaluates expr; on error returns it.
// The error converts to the enclosing function's error type through std::unexpected.
#pragma once

#include <expected>
#include <utility>

#define VELMOR_TRY_CONCAT_INNER(a, b) a##b
#define VELMOR_TRY_CONCAT(a, b) VELMOR_TRY_CONCAT_INNER(a, b)

#define VELMOR_TRY(var, expr)                                                  \
  auto VELMOR_TRY_CONCAT(velmor_try_, __LINE__) = (expr);                      \
  if (!VELMOR_TRY_CONCAT(velmor_try_, __LINE__))                               \
    return std::unexpected(std::move(VELMOR_TRY_CONCAT(velmor_try_, __LINE__).error())); \
  auto var = std::move(*VELMOR_TRY_CONCAT(velmor_try_, __LINE__))

#define VELMOR_TRY_VOID(expr)                                \
  do {                                                       \
    auto velmor_try_r_ = (expr);                             \
    if (!velmor_try_r_) return std::unexpected(std::move(velmor_try_r_.error())); \
  } while (0)
