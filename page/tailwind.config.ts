import type { Config } from "tailwindcss";
import animate from "tailwindcss-animate";

export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  // Dark variants only apply under an element of class "dark", which the page never sets.
  darkMode: "class",
  theme: { extend: {} },
  plugins: [animate],
} satisfies Config;
