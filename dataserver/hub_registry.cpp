// dataserver/hub_registry.cpp: the process-wide registry of hubs. Every data-server call finds
// its hub here, from every request thread at once, while hubs are registered a handful of times
// in a process's life. So each thread looks up in a view of its own, taken again under the
// registry's lock only after the registry changed: no lookup takes the lock. A view holds weak
// references: a hub taken out is gone as soon as its last user lets go,
// not when the last thread that ever looked it up looks up again.
#include <atomic>
#include <mutex>
#include <vector>

#include "dataserver/hub_store.h"
#include "platform/sql1.h"

namespace {

std::mutex registryLock;
std::vector<std::shared_ptr<HDS_Hub>> registry;
std::atomic<unsigned long> registryChanges{0};  // moved under the lock by every change

struct Entry {
  std::string name, address;
  bool local;
  std::weak_ptr<HDS_Hub> hub;
};

struct View {
  unsigned long changes = ~0UL;
  std::vector<Entry> entries;
};

const std::vector<Entry>& currentView() {
  static thread_local View view;
  if (view.changes != registryChanges.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(registryLock);
    view.entries.clear();
    for (const auto& hub : registry)
      view.entries.push_back(Entry{hub->name(), hub->address(), hub->local(), hub});
    view.changes = registryChanges.load(std::memory_order_relaxed);
  }
  return view.entries;
}

// The first hub of the registry that match accepts, or null. A hub taken out of the registry
// between the view's check and here is not found, as if looked up a moment later.
template <typename Match>
std::shared_ptr<HDS_Hub> firstHub(Match match) {
  for (const Entry& entry : currentView())
    if (match(entry)) return entry.hub.lock();
  return nullptr;
}

}  // namespace

std::shared_ptr<HDS_Hub> HDS_FindHub(std::string_view name) {
  return firstHub([name](const Entry& entry) { return entry.name == name; });
}

std::shared_ptr<HDS_Hub> HDS_FindHubByAddress(std::string_view address) {
  return firstHub(
      [address](const Entry& entry) { return !entry.address.empty() && entry.address == address; });
}

std::shared_ptr<HDS_Hub> HDS_LocalHub() {
  return firstHub([](const Entry& entry) { return entry.local; });
}

int HDS_RegisterHub(std::shared_ptr<HDS_Hub> hub) {
  std::lock_guard<std::mutex> guard(registryLock);
  for (auto& other : registry)
    if (other->name() == hub->name() ||
        (!hub->address().empty() && other->address() == hub->address()) ||
        (hub->local() && other->local()))
      return 6;
  registry.push_back(std::move(hub));
  registryChanges.fetch_add(1, std::memory_order_release);
  return 0;
}

int HDS_UnregisterHub(std::string_view name) {
  std::lock_guard<std::mutex> guard(registryLock);
  for (size_t i = 0; i < registry.size(); ++i) {
    if (registry[i]->name() == name) {
      registry[i]->close();
      registry.erase(registry.begin() + long(i));
      registryChanges.fetch_add(1, std::memory_order_release);
      return 0;
    }
  }
  return SQL1_NOT_FOUND;
}
