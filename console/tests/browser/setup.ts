// Run before each browser test file: its last hook ends any process the harness started
// that the file's own hooks left running.
import { afterAll } from "vitest";
import { stopLeftovers } from "./harness";

afterAll(async () => {
  await stopLeftovers();
}, 60000);
