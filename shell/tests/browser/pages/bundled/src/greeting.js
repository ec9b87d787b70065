export function greeting(name) {
  return "你好, " + name;
}
