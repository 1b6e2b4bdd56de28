#include "imgwarp/hom_pam_warper.h"

namespace tav {

// The combined-warp warper, compiled here alone (see mesh_warper.h).
template class MeshWarperImpl<double, ComboWarpMesh>;

}  // namespace tav
