// Shared by the preloads that act at a program's own progress (stop_at_line.cjs, hold_at_line.cjs): once the
// program has written, on its standard output or error, a text that the file named FILE holds, `act` runs
// (while the file is missing or empty, nothing does); `mark` leaves the program's pid in FILE + ".at".
const fs = require("node:fs");

function onLine(file, act) {
  for (const stream of [process.stdout, process.stderr]) {
    const write = stream.write.bind(stream);
    stream.write = (chunk, ...rest) => {
      const written = write(chunk, ...rest);
      let text = "";
      try {
        text = fs.readFileSync(file, "utf8");
      } catch {
        // no file: nothing to act at
      }
      if (text !== "" && String(chunk).includes(text)) act();
      return written;
    };
  }
}

function mark(file) {
  fs.writeFileSync(`${file}.at.new`, String(process.pid));
  fs.renameSync(`${file}.at.new`, `${file}.at`);
}

module.exports = { onLine, mark };
