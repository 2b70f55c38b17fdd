import type { Config } from "tailwindcss";
import animate from "tailwindcss-animate";

export default {
  // Test files name classes of their own; the shipped style sheet must not carry them.
  content: {
    relative: true,
    files: ["./index.html", "./src/**/*.{ts,tsx}", "!./src/**/*.test.{ts,tsx}", "!./src/test/**"],
  },
  // Dark variants only apply under an element of class "dark", which the page never sets.
  darkMode: "class",
  theme: { extend: {} },
  plugins: [animate],
} satisfies Config;
