// The page's one table of named actions. Buttons name theirs with
// data-action, keys through the key table, and the controller will learn them
// by name; each action has its label and says when it can run. The table is
// sealed once the page is wired, so a name cannot be added or taken twice.
export function createActions() {
  const table = new Map();
  const keys = [];
  let sealed = false;

  // spec: { label, run(el, event), enabled?() }; label is a text or a function.
  function define(name, spec) {
    if (sealed) throw new Error("the action table is sealed: " + name);
    if (table.has(name)) throw new Error("action defined twice: " + name);
    if (typeof spec.run !== "function") throw new Error("action without run: " + name);
    table.set(name, Object.freeze({ enabled: () => true, ...spec }));
  }
  // A key (a test of a keydown event) that runs an action.
  function key(test, name) {
    if (sealed) throw new Error("the action table is sealed");
    keys.push({ test, name });
  }
  function get(name) {
    const a = table.get(name);
    if (!a) throw new Error("no such action: " + name);
    return a;
  }
  const label = (name) => {
    const l = get(name).label;
    return typeof l === "function" ? l() : l;
  };
  const enabled = (name) => !!get(name).enabled();
  function run(name, el, event) {
    const a = get(name);
    if (!a.enabled()) return false;
    a.run(el, event);
    return true;
  }
  function seal() {
    for (const k of keys) get(k.name);
    sealed = true;
    Object.freeze(keys);
  }
  // Clicks on anything with a data-action inside root.
  function bind(root) {
    root.addEventListener("click", (e) => {
      const el = e.target.closest?.("[data-action]");
      if (!el || !root.contains(el) || el.disabled) return;
      run(el.dataset.action, el, e);
    });
    root.addEventListener("keydown", (e) => {
      // The first key that matches and can run takes the event; an action that
      // keeps the key from the page says so itself (preventDefault).
      for (const k of keys) if (k.test(e) && run(k.name, e.target, e)) return;
    });
  }
  // Every action's name, for the controller's list of what it can learn.
  const names = () => [...table.keys()];
  return { define, key, label, enabled, run, seal, bind, names };
}
