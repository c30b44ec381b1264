import "./styles/index.css";
import { boot } from "./frame";

boot(document.getElementById("root")!);
