export const engine = "packed beside the script";
