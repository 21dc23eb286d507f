// One call of the page as the shell passes it on to the program's command handler.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmor::shell {

struct PageCall {
  std::string command;
  nlohmann::json argument;
  // Answers the page exactly once: the result as JSON text, or an error text.
  std::function<void(std::expected<std::string, std::string>)> answer;
};

}  // namespace velmor::shell
