// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";

import { dragFromPress, pressStartsDrag } from "./drag";
import { useFakeCore } from "./testing/useFakeCore";

function area(html: string) {
  const root = document.createElement("div");
  root.innerHTML = html;
  document.body.append(root);
  return root;
}

describe("drag guards", () => {
  const root = area(`
    <div id="plain"><span id="text">title</span></div>
    <button id="button"><span id="inButton">x</span></button>
    <a id="link" href="https://example.org"><b id="inLink">link</b></a>
    <input id="input"><select id="select"></select><textarea id="area"></textarea>
    <label id="label">l</label><div role="button" id="roleButton"></div>
    <div data-no-drag="true"><span id="noDrag">n</span></div>
  `);
  const at = (id: string) => root.querySelector(`#${id}`)!;

  it.each([
    ["text", 0, false, true],
    ["plain", 0, true, true],
    ["text", 2, false, false],
    ["button", 0, false, false],
    ["inButton", 0, false, false],
    ["inLink", 0, false, false],
    ["input", 0, false, false],
    ["select", 0, false, false],
    ["area", 0, false, false],
    ["label", 0, false, false],
    ["roleButton", 0, false, false],
    ["noDrag", 0, false, true],
    ["noDrag", 0, true, false],
  ])(
    "a press on #%s with button %d (no-drag honoured: %s) drags: %s",
    (id, button, honour, drags) => {
      expect(pressStartsDrag({ button, target: at(id) }, { honourNoDrag: honour })).toBe(drags);
    },
  );
});

describe("one drag per press", () => {
  const fake = useFakeCore();

  it("nested drag areas seeing the same press start one drag", () => {
    const root = area(`<div id="outer"><div id="inner"><span id="spot">x</span></div></div>`);
    let drags = 0;
    for (const id of ["outer", "inner"]) {
      root.querySelector(`#${id}`)!.addEventListener("mousedown", (event) => {
        if (dragFromPress(event as MouseEvent)) drags++;
      });
    }
    root
      .querySelector("#spot")!
      .dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    expect(drags).toBe(1);
    expect(fake.core.steps()).toEqual(["invoke window.start_dragging"]);
    root
      .querySelector("#spot")!
      .dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    expect(drags).toBe(2);
  });
});
