// Every unit test file starts here.
import { configure } from "@testing-library/react";

// waitFor and findBy* give up after a second by default; the suite runs beside the native tests, and on a loaded
// machine a page's answer to a click can take longer. They still return as soon as what they wait for is there.
configure({ asyncUtilTimeout: 10_000 });
