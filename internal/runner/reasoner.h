// The decision makers of model-supervised steps, held by the Engine: an optional local Reasoner
// and the CloudReasoner, which asks the control plane. The entry always installs the cloud
// reasoner, bound to the control-plane client; the heartbeat reports the model as ready when
// either is present.
//
//   engine.CloudReasoner = CloudReasoner{.Control = engine.Control};
//
// The decision operations arrive with model-supervised steps; until then both are only held.
#pragma once

#include "internal/runner/control_plane_client.h"

namespace vantorra::runner {

// An alternative, local decision maker. The entry installs none.
class Reasoner {
 public:
  virtual ~Reasoner() = default;
};

// Model decisions through the control plane, on its client.
struct CloudReasoner {
  ControlPlaneClient Control{};
};

}  // namespace vantorra::runner
