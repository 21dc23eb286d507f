// The large answers kept for the page's fetch: each under a token of its own, served once, the oldest dropped
// when too many wait, and only paths of the answer form name a token.
#include "shell/answer_store.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmor::shell {
namespace {

TEST(AnswerStore, EachAnswerIsServedOnceUnderItsOwnToken) {
  AnswerStore store;
  std::set<std::string> tokens;
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) {
    const auto token = store.put("answer " + std::to_string(i));
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(AnswerStore::token_of_path("/answer/" + *token), *token);
    tokens.insert(*token);
    order.push_back(*token);
  }
  EXPECT_EQ(tokens.size(), 3u);
  EXPECT_EQ(store.take(order[1]), "answer 1");
  EXPECT_EQ(store.take(order[1]), std::nullopt);
  EXPECT_EQ(store.take("0123456789abcdef0123456789abcdef"), std::nullopt);
  EXPECT_EQ(store.take(order[0]), "answer 0");
  EXPECT_EQ(store.take(order[2]), "answer 2");
}

TEST(AnswerStore, TheOldestGoesWhenTooManyWait) {
  AnswerStore store;
  std::vector<std::string> order;
  for (std::size_t i = 0; i <= AnswerStore::kKeptAnswers; ++i) order.push_back(*store.put(std::to_string(i)));
  EXPECT_EQ(store.take(order.front()), std::nullopt);
  for (std::size_t i = 1; i <= AnswerStore::kKeptAnswers; ++i) EXPECT_EQ(store.take(order[i]), std::to_string(i));
}

TEST(AnswerStore, OnlyAnswerPathsNameAToken) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(AnswerStore::token_of_path("/answer/" + token), token);
  for (const std::string& path : std::vector<std::string>{"/answer/", "/answer/" + token.substr(1), "/answer/" + token + "0",
                                 "/answer/0123456789ABCDEF0123456789abcdef", "/answer/" + token + "/",
                                 "/answers/" + token, "answer/" + token, "/index.html", "/answer/../" + token.substr(3)})
    EXPECT_EQ(AnswerStore::token_of_path(path), std::nullopt) << path;
}

}  // namespace
}  // namespace velmor::shell
