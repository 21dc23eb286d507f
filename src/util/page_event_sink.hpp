// Where events to the page go. The refresh throttle emits through it; the back end's Platform is one.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace velmor::util {

class PageEventSink {
 public:
  virtual ~PageEventSink() = default;

  // Sends one event to the page (e.g. "web_page_state_has_changed" with a null payload). Callable from any
  // thread; a failure to deliver is dropped.
  virtual void emit_to_page(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace velmor::util
