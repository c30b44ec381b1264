// Preloaded into the gateway's doctor (NODE_OPTIONS=--require) by kill_rounds.sh, and into the gateway
// itself by hung_gateway.sh (STOP_AT_LINE_IN=gateway; the doctor by default): once that command has
// written a text that the file named by STOP_AT_LINE holds, it writes its pid to that file's name +
// ".at" and stops itself (SIGSTOP). The moment a test acts at is then the program's own progress,
// however quick or slow the machine is. Other programs of the runtime, and the command once the file
// is gone, go on untouched.
const { onLine, mark } = require("./at_line.cjs");

const file = process.env.STOP_AT_LINE;
if (file && process.argv[2] === (process.env.STOP_AT_LINE_IN || "doctor")) {
  onLine(file, () => {
    mark(file);
    process.kill(process.pid, "SIGSTOP");
  });
}
