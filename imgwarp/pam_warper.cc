#include "imgwarp/pam_warper.h"

#include <memory>

namespace tav {

// The affine-array warper, compiled here alone (see mesh_warper.h).
template class MeshWarperImpl<double, AffArrayMesh>;

PamWarper::PamWarper()
    : ImageWarper(std::unique_ptr<Impl<double>>(new PamWarperImpl<double>())) {}

PamWarper::~PamWarper() = default;

}  // namespace tav
