// The looks table (looks.json): the one list of looks and lamps that the
// pages draw, the style sheet keys on (by name, and by each look's finish and
// tone) and the program's state checks (a header made from it at build time).
// Adding a look is an entry there; a palette of its own in the style sheet is
// optional (without one it wears the usual look's colours).

// The table as the server has it; get(url) answers the parsed JSON through the
// page's own way to the server.
export async function loadLooks(get) {
  return checkLooks(await get("/shared/looks.json"));
}

// A table read from outside, kept to the entries that have what a look needs.
export function checkLooks(table) {
  const isColour = (c) => typeof c === "string" && /^#[0-9a-f]{6}$/i.test(c);
  const looks = (table?.looks || []).filter(
    (l) =>
      typeof l?.name === "string" && /^[a-z]+$/.test(l.name) && Array.isArray(l.swatch) && l.swatch.every(isColour),
  );
  const lamps = (table?.lamps || []).filter((l) => typeof l?.name === "string" && isColour(l.colour));
  return { looks, lamps, usual: table?.usual || {} };
}

// "look|lamp" as a window remembers it, with the usual ones for what is missing.
export function parseLook(stored, usual) {
  const [look, lamp] = String(stored || "").split("|");
  return { look: look || usual.look || "", lamp: lamp || usual.lamp || "" };
}

export const findLook = (table, name) => table.looks.find((l) => l.name === name) || null;
export const findLamp = (table, name) => table.lamps.find((l) => l.name === name) || null;
