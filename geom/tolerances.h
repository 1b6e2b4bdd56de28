// The absolute tolerances of the geometric code, each with what it guards.
// All the coincidence, angle and singularity tests use the double machine
// epsilon; only the line tests of the polygon geometry are looser.
#ifndef TAV_GEOM_TOLERANCES_H_
#define TAV_GEOM_TOLERANCES_H_

namespace tav {

// The double machine epsilon, 2^-52.
constexpr double kMachineEpsilon = 2.220446049250313e-16;

// Polygon and seam geometry, in the normalised frame (NormalisedFrame):
// line tests (parallel lines, residuals of a crossing on its two lines,
// crossings at segment ends).
constexpr double kPolyLineEps = 2.220446049250313e-08;
// Polygon and seam geometry, in the normalised frame: the squared distance
// below which two points coincide, and the angle below which two directions
// are one.
constexpr double kPolyPointEps = kMachineEpsilon;

// Matrix inversion (affine and homography warps): |det| <= this is singular
// and leaves the warp unchanged.
constexpr double kSingularDeterminant = kMachineEpsilon;

// Triangle scan conversion (image pixels): a triangle edge of smaller
// height is horizontal, a smaller |dx| is vertical, and a shorter span takes
// the attributes of its left end.
constexpr double kRasterEps = kMachineEpsilon;

}  // namespace tav

#endif  // TAV_GEOM_TOLERANCES_H_
