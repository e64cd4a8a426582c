// The priority graph's faces over the streaming viewer adapter's image collections: positions
// are the collections' image identities, priorities and properties come from their analysis
// face, and an image counts as loaded when its collection says so.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "viewer/printeditor/priority_graph.h"

namespace RQS {
struct IImageCollection;
struct IViewerAdapter;
}  // namespace RQS

// Collections listed by `collections` as added references (released by the graph).
std::shared_ptr<IGraphViewerAdapter> MakeGraphViewerAdapter(
    std::function<std::vector<RQS::IImageCollection*>()> collections);
// Over the process-wide adapter's collections; holds a reference to it. Null for null.
std::shared_ptr<IGraphViewerAdapter> MakeGraphViewerAdapter(RQS::IViewerAdapter* adapter);
// Over the process-wide streaming adapter (`GetViewerAdapter`); null without streaming.
std::shared_ptr<IGraphViewerAdapter> StreamingGraphViewerAdapter();
