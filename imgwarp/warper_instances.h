// The process-wide image warpers handed out by the warps' getImageWarper
// operations: one generic, one affine-array and one combined-warp
// implementation, a generic ImageWarper handle and a PamWarper handle.
//
// Each is created once during program start-up (static initialisation of
// this library, before main runs) and released at exit. The getters return
// copies of shared pointers whose reference counts are atomic; the warpers
// are stateless, so every caller and every thread may use them at once.
// Calling a getter before start-up has finished (from another translation
// unit's static initialiser) creates the instance on first use.
#ifndef TAV_IMGWARP_WARPER_INSTANCES_H_
#define TAV_IMGWARP_WARPER_INSTANCES_H_

#include <memory>

#include "imgwarp/image_warper.h"
#include "imgwarp/pam_warper.h"

namespace tav {

// The generic implementation (Affine, Homography, WarpProduct and the base
// warp implementation hand it out).
std::shared_ptr<ImageWarperImpl<double>> genericImageWarperImpl();
// A PamWarperImpl<double> (handed out by AffArray implementations).
std::shared_ptr<ImageWarperImpl<double>> pamWarperImpl();
// A HomPamWarperImpl<double> (handed out by ComboWarp implementations).
std::shared_ptr<ImageWarperImpl<double>> homPamWarperImpl();
// A generic ImageWarper handle with its own implementation (handed out by
// every Warp handle).
std::shared_ptr<ImageWarper> genericImageWarper();
// A PamWarper handle (handed out by AffArray handles' getPamWarper).
std::shared_ptr<PamWarper> pamWarper();

}  // namespace tav

#endif  // TAV_IMGWARP_WARPER_INSTANCES_H_
