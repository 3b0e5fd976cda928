// The sinogram as CSV text, with its geometry in a header so that it can be read back:
//
//   # pelimor sinogram
//   # block-length,cells,rays,spacing,angles,rays-from
//   # 30,3,7,30,2,nominal
//   angle,-90,-60,-30,0,30,60,90        (the ray offsets s_k)
//   0,0,0,30.00091551337433,...         (an angle in degrees, then its K sums)
//   90,...
//
// Numbers are written with '.' and as many digits as give back the same double. rays-from is
// "nominal" or "pass" (the beam's two kinds); a header without it, as files written before
// there was a choice, reads as "pass". A fan beam's header names three more fields, and its
// spacing and offsets are the detector's (pixels on a flat one, degrees on an equiangular one):
//   # block-length,cells,rays,spacing,angles,rays-from,source-distance,detector-distance,detector
//   # 30,3,5,60,360,fan,180,180,flat
// A detector offset T (beam.h) appends ",detector-offset" to the names and T to the numbers;
// the offsets line then holds s_k - T. A header without it reads as T = 0.
// A vector beam names "vectors" last and its kind in the geometry, then gives its views, six
// numbers a line (beam.h), before the offsets; each row's angle must be its view's:
//   # block-length,cells,rays,spacing,angles,vectors
//   # 2,8,9,2,2,parallel
//   # 0,1,0,0,2,0
//   # -1,0,0,0,0,2
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tomography/projection/sinogram.h"

namespace pelimor {

// A text that is not such a sinogram; what() names the line:
// "line 3: the header does not match this sinogram (expected 5 fields, found 4)".
class SinogramFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string FormatSinogramCsv(const Sinogram& sinogram);
// The same text handed to sink in pieces of about a MiB.
void WriteSinogramCsv(const Sinogram& sinogram, const std::function<void(std::string_view)>& sink);

// Throws SinogramFileError, naming the line, for a header that does not match the format or
// the rows that follow it, a geometry outside MakeBeamGeometry's limits, and a field that is
// not a finite number. Memory stays within a small multiple of the text's size.
Sinogram ParseSinogramCsv(std::string_view text);

}  // namespace pelimor
