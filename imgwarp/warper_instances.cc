#include "imgwarp/warper_instances.h"

#include "imgwarp/hom_pam_warper.h"

namespace tav {
namespace {

// The five process-wide warpers. Built on first use (a function-local static,
// so concurrent first calls are safe) and destroyed at exit.
struct Instances {
  std::shared_ptr<ImageWarperImpl<double>> generic =
      std::make_shared<ImageWarperImpl<double>>();
  std::shared_ptr<ImageWarperImpl<double>> pam =
      std::make_shared<PamWarperImpl<double>>();
  std::shared_ptr<ImageWarperImpl<double>> homPam =
      std::make_shared<HomPamWarperImpl<double>>();
  std::shared_ptr<ImageWarper> genericHandle = std::make_shared<ImageWarper>();
  std::shared_ptr<PamWarper> pamHandle = std::make_shared<PamWarper>();
};

const Instances& instances() {
  static const Instances kInstances;
  return kInstances;
}

// Creates the instances during start-up, before main runs.
[[maybe_unused]] const bool kCreatedAtStartup = (instances(), true);

}  // namespace

std::shared_ptr<ImageWarperImpl<double>> genericImageWarperImpl() {
  return instances().generic;
}

std::shared_ptr<ImageWarperImpl<double>> pamWarperImpl() {
  return instances().pam;
}

std::shared_ptr<ImageWarperImpl<double>> homPamWarperImpl() {
  return instances().homPam;
}

std::shared_ptr<ImageWarper> genericImageWarper() {
  return instances().genericHandle;
}

std::shared_ptr<PamWarper> pamWarper() { return instances().pamHandle; }

}  // namespace tav
