// A stand-in for the shell's page API, for looking at the built page in a plain browser.
// The scene comes from the address's hash: "#watching" drops a folder, starts watching it
// and sends a few changes; anything else leaves the screen as it opens.
(function () {
  const listeners = new Map();
  const fire = (event, payload) => {
    for (const handler of [...(listeners.get(event) || [])]) handler({ event, payload });
  };
  const envelope = (data) => JSON.stringify({ code: 0, data, msg: "" });
  window.__tallowby__ = {
    invoke(command, args) {
      if (command === "fetch_file_profile") return Promise.resolve(envelope({ file_type: "Directory" }));
      if (command === "watch_folder" || command === "cancel_watch_folder") return Promise.resolve(envelope(null));
      if (command === "set_change_sound" || command === "set_ignore_patterns") return Promise.resolve(envelope(""));
      if (command === "start_arguments") return Promise.resolve(envelope({ folder: "", watch: false }));
      if (command === "pick_folder") return Promise.resolve(envelope(""));
      return Promise.reject(`command ${command} not found`);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    emit: fire,
  };
  if (location.hash !== "#watching") return;
  const folder = "/home/ann/projects/tallowby-demo/a-folder-with-a-rather-long-name-that-needs-two-lines";
  const changes = [
    ["创建文件/文件夹", [`${folder}/notes.txt`]],
    ["修改文件", [`${folder}/notes.txt`]],
    ["修改文件名称", [`${folder}/draft.md`, `${folder}/final.md`]],
    ["创建文件/文件夹", [`${folder}/build/output/a-very-long-generated-file-name-without-any-spaces-at-all-0123456789abcdef.bin`]],
    ["删除文件/文件夹", [`${folder}/old.log`]],
  ];
  setTimeout(() => fire("drag-drop", { paths: [folder] }), 300);
  setTimeout(() => document.querySelector('[data-testid="folder-block"] button')?.click(), 1400);
  changes.forEach((change, i) => setTimeout(() => fire("data", { change_type: change[0], paths: change[1] }), 2600 + i * 100));
})();
