// A beam's geometry as JSON: the one text every front end saves, compares and pickles.
//
//   {
//     "format": "pelimor geometry", "version": 1, "dimensions": 2,
//     "block_length": 30, "cells": 3, "rays": 7,
//     "beam": "parallel",            "parallel" or "fan"
//     "kind": "nominal",             parallel: "nominal", "pass" or "vectors";
//                                    fan: "flat", "equiangular" or "vectors"
//     "spacing": 30,                 the named kinds: spacing, pitch or step (degrees),
//     "detector_offset": 0,          T (beam.h),
//     "angles": [0, 90],             degrees,
//     "angle_texts": ["0", "90"],    only where a text is not the angle's shortest,
//     "source_distance": 180,        a fan's D and E
//     "detector_distance": 180,
//     "vectors": [[0, 1, 0, 0, 30, 0], ...]   "vectors": six numbers a view (beam.h)
//   }
//
// Numbers are written as the shortest text that reads back as the same double, so a file
// read back is the same geometry bit for bit.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "tomography/geometry/beam.h"

namespace pelimor {

// A text that is not such a geometry; what() names the field:
// "the geometry's \"rays\" must be a whole number".
class GeometryFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The geometry's JSON, a line a field and a line a view. with_texts false leaves the angle
// texts out: the text that two geometries with the same rays share.
std::string FormatGeometryJson(const BeamGeometry& geometry, bool with_texts = true);

// Throws GeometryFileError for a text that does not parse or lacks a field or has one of the
// wrong type, and GeometryError (naming the limit) for a geometry MakeBeamGeometry,
// MakeFanGeometry or MakeVectorGeometry refuses.
BeamGeometry ParseGeometryJson(std::string_view text);

// Whether two geometries give the same rays: the same JSON without the angle texts.
bool SameGeometry(const BeamGeometry& a, const BeamGeometry& b);

}  // namespace pelimor
