#include "util/flat_hash_map.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace velmor::util {
namespace {

// Hashes that crowd keys together, so that runs of occupied slots get long, wrap around the end of the slots
// and are cut by erases in every position.
struct FewHashes {
  std::size_t operator()(std::uint64_t key) const { return key % 5; }
};
struct PlainHash {
  std::size_t operator()(std::uint64_t key) const { return key; }
};

template <class Map>
void expect_same(const Map& map, const std::unordered_map<std::uint64_t, std::string>& model) {
  ASSERT_EQ(map.size(), model.size());
  for (const auto& [key, value] : model) {
    const auto it = map.find(key);
    ASSERT_NE(it, map.end()) << key;
    EXPECT_EQ(it->first, key);
    EXPECT_EQ(it->second, value) << key;
  }
  std::size_t seen = 0;
  for (const auto& [key, value] : map) {
    ASSERT_TRUE(model.contains(key)) << key;
    ++seen;
  }
  EXPECT_EQ(seen, model.size());
}

// Random inserts, assignments, erases and lookups, checked against std::unordered_map after every step.
template <class Hash>
void run_against_model(std::uint64_t key_range, int steps, unsigned seed) {
  FlatHashMap<std::uint64_t, std::string, Hash> map;
  std::unordered_map<std::uint64_t, std::string> model;
  std::mt19937_64 random(seed);
  for (int step = 0; step < steps; ++step) {
    const std::uint64_t key = random() % key_range * 4;  // ids step by 4, as block ids do
    const std::string value = std::to_string(random());
    switch (random() % 6) {
      case 0:
      case 1: {
        const auto [it, added] = map.try_emplace(key, value);
        const auto [model_it, model_added] = model.try_emplace(key, value);
        EXPECT_EQ(added, model_added);
        EXPECT_EQ(it->second, model_it->second);
        break;
      }
      case 2:
        map.insert_or_assign(key, value);
        model.insert_or_assign(key, value);
        break;
      case 3:
        map[key] += "x";
        model[key] += "x";
        break;
      default:
        EXPECT_EQ(map.erase(key), model.erase(key));
        break;
    }
    EXPECT_EQ(map.contains(key), model.contains(key));
    if (step % 97 == 0 || step == steps - 1) expect_same(map, model);
  }
  // Emptied, the map holds nothing and still works.
  for (const auto& [key, value] : model) EXPECT_EQ(map.erase(key), 1u);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.capacity(), 0u);
  EXPECT_EQ(map.find(4), map.end());
  map[4] = "again";
  EXPECT_EQ(map.at(4), "again");
}

TEST(FlatHashMap, BehavesAsAnUnorderedMapUnderRandomUse) {
  // Small key ranges keep the map full of collisions and erases; large ones make it grow and shrink.
  run_against_model<FewHashes>(60, 6000, 1);
  run_against_model<PlainHash>(40, 6000, 2);
  run_against_model<PlainHash>(5000, 40000, 3);
  run_against_model<std::hash<std::uint64_t>>(200000, 60000, 4);
}

TEST(FlatHashMap, BulkFillThenEraseShrinksAndKeepsEveryOtherEntry) {
  FlatHashMap<std::uint64_t, std::uint64_t> map;
  map.reserve(100000);
  const std::size_t reserved = map.capacity();
  EXPECT_GE(reserved, 100000u);
  for (std::uint64_t k = 0; k < 100000; ++k) map.try_emplace(k * 32, k);
  EXPECT_EQ(map.capacity(), reserved);  // filled without growing
  for (std::uint64_t k = 0; k < 100000; ++k) {
    if (k % 10 != 0) map.erase(k * 32);
  }
  EXPECT_EQ(map.size(), 10000u);
  EXPECT_LT(map.capacity(), reserved / 4);
  for (std::uint64_t k = 0; k < 100000; ++k) {
    const auto it = map.find(k * 32);
    if (k % 10 == 0) {
      ASSERT_NE(it, map.end());
      EXPECT_EQ(it->second, k);
    } else {
      EXPECT_EQ(it, map.end());
    }
  }
  EXPECT_THROW(static_cast<void>(map.at(33)), std::out_of_range);
}

TEST(FlatHashMap, AKeyTakenFromTheMapItselfSurvivesTheGrowth) {
  // Each new key is the value of the entry before it, passed by reference into the map's own array while
  // the insert moves that array (to a larger one) and rehashes.
  FlatHashMap<std::uint64_t, std::uint64_t> map;
  map.try_emplace(1, 2);
  for (std::uint64_t k = 2; k < 5000; ++k) {
    const std::uint64_t& key = map.at(k - 1);
    const auto [it, added] = map.try_emplace(key, k + 1);
    ASSERT_TRUE(added);
    EXPECT_EQ(it->first, k);
  }
  EXPECT_EQ(map.size(), 4999u);
  for (std::uint64_t k = 1; k < 5000; ++k) EXPECT_EQ(map.at(k), k + 1);
}

}  // namespace
}  // namespace velmor::util
