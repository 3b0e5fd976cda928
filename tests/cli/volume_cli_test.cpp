// reconstruct for volumes: projections and a geometry file in, the volume out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "files/npy_file.h"
#include "tomography/projection/projector3d.h"
#include "tomography/reconstruction/fdk.h"
#include "tomography/reconstruction/volume_iterative.h"

namespace pelimor::test {
namespace {

class VolumeCliTest : public CliProcessTest {
 protected:
  void SetUp() override {
    CliProcessTest::SetUp();
    ConeRequest request;
    for (int v = 0; v < 24; ++v)
      request.angles.push_back(15.0 * v);
    geometry_ = MakeConeGeometry({6, 8, 8}, 1, request);
    std::vector<double> cube(6 * 8 * 8, 0.0);
    for (int k = 1; k < 4; ++k)
      for (int r = 2; r < 5; ++r)
        for (int c = 3; c < 7; ++c)
          cube[std::size_t((k * 8 + r) * 8 + c)] = 1.0;
    projections_ = ProjectVolume(geometry_, cube);
    Write("g.json", VolumeGeometryJson(geometry_));
    const std::vector<std::int64_t> shape{24, geometry_.detectorRows, geometry_.detectorColumns};
    Write("p.npy", files::EncodeNpyArray(projections_, shape));
    Write("truth.npy", files::EncodeNpyArray(cube, std::vector<std::int64_t>{6, 8, 8}));
  }

  std::vector<double> ReadVolume(const std::string& name) const {
    const std::string bytes = Read(name);
    const files::NpyArrayLayout layout = files::ParseNpyArrayHeader(bytes);
    EXPECT_EQ(layout.shape, (std::vector<std::int64_t>{6, 8, 8}));
    std::vector<double> values(6 * 8 * 8);
    files::DecodeNpyArrayValues(layout, std::string_view(bytes).substr(layout.dataOffset), values);
    return values;
  }

  VolumeGeometry geometry_;
  std::vector<double> projections_;
};

TEST_F(VolumeCliTest, WritesTheCoresVolumeBitForBit) {
  const Outcome fdk = Run({"reconstruct", "--projections", Path("p.npy"), "--geometry-file",
                           Path("g.json"), "--truth", Path("truth.npy"), "--out", Path("f.npy")});
  ASSERT_EQ(fdk.status, 0) << fdk.err;
  EXPECT_NE(fdk.err.find("fdk: 6 x 8 x 8 voxels from 24 views\nRMSE "), std::string::npos)
      << fdk.err;
  EXPECT_EQ(ReadVolume("f.npy"), Fdk(geometry_, projections_));
  // Single precision: the projections as float, the same float volume as the core's.
  const Outcome single = Run({"reconstruct", "--projections", Path("p.npy"), "--geometry-file",
                              Path("g.json"), "--float32", "--out", Path("f32.npy")});
  ASSERT_EQ(single.status, 0) << single.err;
  const std::vector<float> floats(projections_.begin(), projections_.end());
  const std::vector<float> want = Fdk(CircularScanOf(geometry_), floats);
  EXPECT_EQ(files::ParseNpyArrayHeader(Read("f32.npy")).single, true);
  EXPECT_EQ(ReadVolume("f32.npy"), std::vector<double>(want.begin(), want.end()));

  const Outcome sirt =
      Run({"reconstruct", "--projections", Path("p.npy"), "--geometry-file", Path("g.json"),
           "--method", "sirt", "--iterations", "3", "--threads", "2", "--filter", "hann", "--out",
           Path("s.npy"), "--out", Path("s.tif")});
  ASSERT_EQ(sirt.status, 0) << sirt.err;
  EXPECT_NE(sirt.err.find("--filter is ignored: sirt does not use it"), std::string::npos);
  const VolumeProjector projector(geometry_, 1);
  auto run = MakeVolumeIteration(VolumeMethod::kSirt, projector, projections_);
  for (int i = 0; i < 3; ++i)
    run->Iterate();
  EXPECT_EQ(ReadVolume("s.npy"), run->Values());
  EXPECT_EQ(Read("s.tif").substr(0, 2), "II");
  // A tolerance as wide as the objective stops after the first iteration.
  const Outcome settled =
      Run({"reconstruct", "--projections", Path("p.npy"), "--geometry-file", Path("g.json"),
           "--method", "cgls", "--iterations", "9", "--tolerance", "1", "--out", Path("c.npy")});
  ASSERT_EQ(settled.status, 0) << settled.err;
  EXPECT_NE(settled.err.find("cgls: 1 iterations, residual "), std::string::npos) << settled.err;
}

TEST_F(VolumeCliTest, FilesThatDoNotMatchAreRefusedAndNothingIsWritten) {
  Write("short.npy",
        files::EncodeNpyArray(std::vector<double>(10, 1.0), std::vector<std::int64_t>{2, 5}));
  ConeRequest helix;
  helix.angles = {0, 90, 180};
  helix.helicalPitch = 4;
  Write("helix.json", VolumeGeometryJson(MakeConeGeometry({6, 8, 8}, 1, helix)));
  Write("broken.json", "{\"kind\": ");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{"--projections", Path("short.npy"), "--geometry-file", Path("g.json")},
            "has shape (2, 5); the geometry's is (24, "},
           {{"--projections", Path("p.npy"), "--geometry-file", Path("broken.json")},
            "The geometry file is not JSON: "},
           {{"--projections", Path("p.npy"), "--geometry-file", Path("helix.json")},
            "FDK needs a circular orbit: view 1's source is at another height"},
           {{"--projections", Path("p.npy"), "--geometry-file", Path("g.json"), "--method", "art"},
            "--method 'art' is not known"},
           {{"--projections", Path("p.npy"), "--geometry-file", Path("g.json"), "--method",
             "os-sart", "--subsets", "30"},
            "the subsets must be from 1 to the 24 views (they are 30)"},
           {{"--projections", Path("p.npy"), "--geometry-file", Path("g.json"), "--out",
             Path("p.npy")},
            "--out"},
       }) {
    std::vector<std::string> args{"reconstruct"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--out", Path("never.npy")});
    const Outcome refused = Run(args);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(Path("never.npy")));
  }
}

// Ctrl-C stops the iterations within one and writes nothing.
TEST_F(VolumeCliTest, CtrlCStopsARunWithinAnIteration) {
  const pid_t pid =
      Start({"reconstruct", "--projections", Path("p.npy"), "--geometry-file", Path("g.json"),
             "--method", "sirt", "--iterations", "1000000", "--out", Path("never.npy")});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const auto sent = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  const Outcome outcome = Wait(pid);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  EXPECT_EQ(outcome.status, 130) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(Path("never.npy")));
}

}  // namespace
}  // namespace pelimor::test
