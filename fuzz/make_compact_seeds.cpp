// make_compact_seeds SAMPLE OUT_DIR: writes copies of SAMPLE whose trees are named from many places, as seeds
// of fuzz_compact: a chain of shared subnode trees, a subnode tree that lists itself, and every subnode naming
// the sample's biggest data tree (each block rewritten in place, its CRC and signature made again).
#include <cstdio>
#include <exception>
#include <filesystem>

#include "crafted_pst.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_compact_seeds SAMPLE OUT_DIR\n");
    return 2;
  }
  const std::filesystem::path sample = argv[1];
  const std::filesystem::path out = argv[2];
  try {
    std::filesystem::create_directories(out);
    {
      velmor::test::CraftedPst pst(sample);
      pst.chain_subnode_trees(pst.named_subnode_leaves(1, 8));
      pst.save(out / "crafted-subnode-chain.pst");
    }
    {
      velmor::test::CraftedPst pst(sample);
      pst.loop_subnode_tree(pst.named_subnode_leaves(1, 8).front());
      pst.save(out / "crafted-subnode-loop.pst");
    }
    {
      velmor::test::CraftedPst pst(sample);
      pst.share_data_tree(pst.xblocks().front().first.bref.bid);
      pst.save(out / "crafted-shared-data.pst");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_compact_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
