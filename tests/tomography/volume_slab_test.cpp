/*
 * Cuts a volume into slabs of slices and checks that they work as the whole does. Projection is
 * linear, so the slabs' projections must add up to the whole volume's, while their
 * backprojections, joined in slice order, must equal the whole backprojection.
 */
#include "tomography/geometry/volume_slab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tomography/projection/projector3d.h"

namespace pelimor {
namespace {

TEST(VolumeSlabTest, SlabsProjectAndBackprojectAsTheWholeVolume) {
  ConeRequest cone;
  cone.angles = {0, 37, 90, 200};
  cone.detectorOffset = {0.5, 1.25};
  ConeRequest arc = cone;
  arc.detector = VolumeDetector::kCylindrical;
  ParallelRequest3D parallel;
  parallel.angles = {10, 100};
  for (const VolumeGeometry& g :
       {MakeConeGeometry({7, 6, 5}, 2, cone), MakeConeGeometry({7, 6, 5}, 1, arc),
        MakeParallelGeometry3D({7, 6, 5}, 1, parallel)}) {
    std::vector<double> volume(7 * 6 * 5);
    // Uneven values from 1 up to 2 make a misplaced slice show in the sums.
    for (std::size_t j = 0; j < volume.size(); ++j)
      volume[j] = 1 + std::fmod(double(j) * 0.37, 1.0);
    const std::vector<double> whole = ProjectVolume(g, volume);
    std::vector<double> sum(whole.size(), 0.0), back;
    const std::vector<double> ones(whole.size(), 1.0);
    // Pairs of first slice and count, which tile the 7 slices without gap or overlap. A slice
    // holds 6 * 5 = 30 voxels, hence the offsets below.
    for (const auto& [first, count] : {std::pair{0, 3}, std::pair{3, 1}, std::pair{4, 3}}) {
      const VolumeGeometry slab = SlabGeometry(g, first, count);
      EXPECT_EQ(slab.volume.slices, count);
      const auto begin = volume.begin() + std::ptrdiff_t(first) * 30;
      const std::vector<double> part =
          ProjectVolume(slab, std::vector<double>(begin, begin + std::ptrdiff_t(count) * 30));
      for (std::size_t i = 0; i < sum.size(); ++i)
        sum[i] += part[i];
      const std::vector<double> slab_back = BackprojectVolume(slab, ones);
      back.insert(back.end(), slab_back.begin(), slab_back.end());
    }
    const std::vector<double> whole_back = BackprojectVolume(g, ones);
    // Adding by slab changes the order of the roundings, so equality is only up to a relative
    // 1e-12.
    for (std::size_t i = 0; i < sum.size(); ++i)
      EXPECT_NEAR(sum[i], whole[i], 1e-12 * (1 + whole[i])) << i;
    for (std::size_t j = 0; j < back.size(); ++j)
      EXPECT_NEAR(back[j], whole_back[j], 1e-12 * (1 + whole_back[j])) << j;
  }
  // Slices 3 and 4 are asked for, but the last of the four is 3.
  EXPECT_THROW(SlabGeometry(MakeConeGeometry({4, 4, 4}, 1, cone), 3, 2), GeometryError);
}

}  // namespace
}  // namespace pelimor
