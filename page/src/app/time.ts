import dayjs from "dayjs";
import relativeTime from "dayjs/plugin/relativeTime";
import "dayjs/locale/zh-cn";

dayjs.extend(relativeTime);
dayjs.locale("zh-cn");

/** Local time as "YYYY/MM/DD HH:mm:ss". */
export function formatTime(date: Date | number = Date.now()) {
  return dayjs(date).format("YYYY/MM/DD HH:mm:ss");
}

export { dayjs };
