#include "imgwarp/hom_pam_warper.h"

namespace tav {

template class MeshWarperImpl<double, ComboWarpMesh>;

}  // namespace tav
