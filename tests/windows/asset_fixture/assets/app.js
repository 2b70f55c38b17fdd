export const x = "变更";
