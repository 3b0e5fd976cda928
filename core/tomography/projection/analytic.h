// Projections of the continuous phantoms, not of their cell averages: each ray's line integral
// in closed form, in the units of the sinogram (cell values x pixels).
//
// The phantom's square [-1, 1]^2 is the grid (h = L N / 2 pixels per unit, y upward), and the
// ray is the whole line through its two ends, as the half-open chords take it. An ellipse adds
// its value times its chord: with the line P + t B (B a unit vector) in the ellipse's axes,
//   alpha t^2 + 2 beta t + gamma = 0 on its edge, chord = 2 sqrt(beta^2 - alpha gamma) / alpha.
// The disc of radius r and value m at offset s from its centre: 2 m sqrt(r^2 - s^2).
// With the strip model each element takes the phantom's mass over its strip divided by the
// strip's width (the mean of the line integrals across it), an ellipse's by the integral of its
// chords in closed form.
#pragma once

#include "tomography/projection/phantom.h"
#include "tomography/projection/sinogram.h"
#include "tomography/runtime/work.h"

namespace pelimor {

// The line integral of phantom along the line through ray's ends, in pixels times values.
double AnalyticRaySum(Phantom phantom, std::int32_t block_length, std::int32_t cell_count,
                      const Ray& ray);

// Every ray of geometry. One step of work is one angle; the result does not depend on
// work.threads.
Sinogram AnalyticSinogram(const BeamGeometry& geometry, Phantom phantom,
                          const WorkOptions& work = {});

}  // namespace pelimor
