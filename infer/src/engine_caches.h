#pragma once
// The caches of loaded engines that the model manager keeps (manager.h, `loaded_embedders`,
// `loaded_generator`, `loaded_judge`), made and destroyed where the engines' types are known
// (engine_caches.cpp), so that the manager names the engines only by declaration: the engines use the
// manager (their loaders take one), and the manager uses none of them.

#include <memory>

#include "tolm/infer/manager.h"

namespace tolm::infer {

struct EngineCaches;

struct EngineCachesDelete {
  void operator()(EngineCaches* caches) const;
};

using EngineCachesPtr = std::unique_ptr<EngineCaches, EngineCachesDelete>;

// Three empty caches.
EngineCachesPtr make_engine_caches();

LoadedEmbedders& loaded_embedders(EngineCaches& caches);
LoadedGenerator& loaded_generator(EngineCaches& caches);
LoadedJudge& loaded_judge(EngineCaches& caches);

}  // namespace tolm::infer
