/*
 * Keeps the loaded embedders, generator and judge together in one heap object. The accessors
 * return references into it, which are valid only while it lives.
 */
#include "engine_caches.h"

#include "tolm/infer/embed.h"
#include "tolm/infer/generate.h"
#include "tolm/infer/judge.h"

namespace tolm::infer {

struct EngineCaches {
  LoadedEmbedders embedders;
  LoadedGenerator generator;
  LoadedJudge judge;
};

// Deletes here, where `EngineCaches` is a complete type.
void EngineCachesDelete::operator()(EngineCaches* caches) const { delete caches; }

EngineCachesPtr make_engine_caches() { return EngineCachesPtr(new EngineCaches()); }

LoadedEmbedders& loaded_embedders(EngineCaches& caches) { return caches.embedders; }
LoadedGenerator& loaded_generator(EngineCaches& caches) { return caches.generator; }
LoadedJudge& loaded_judge(EngineCaches& caches) { return caches.judge; }

}  // namespace tolm::infer
